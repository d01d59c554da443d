// The file, application and operating-system services as the pages call
// them, over a headless application with the program's own context.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/bridge/base64.h"
#include "framework/crash/sentry.h"
#include "framework/log.h"
#include "framework/services/plugins.h"
#include "framework/services/os.h"
#include "support/plugin_call.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Encodes a string's raw bytes so expected answers can be built the same way as read_file's.
std::string base64_of(const std::string& text) {
  return framework::base64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

class FileCommands : public ::testing::Test {
 protected:
  // Makes a ten-byte file with embedded zeros, an empty file to resize, and a file outside the
  // cache that no command may touch.
  void SetUp() override {
    fs::create_directories(zarn);
    // The length is given because the literal holds zero bytes; without it the string would end at
    // the first one.
    std::ofstream(zarn / "1.webp", std::ios::binary) << std::string("RIFF\0\0WEBP", 10);
    std::ofstream(zarn / "1.mp4", std::ios::binary);
    std::ofstream(home.root() / "outside.txt") << "outside";
  }
  test_support::Answer call(const std::string& command, nlohmann::json args) {
    return test_support::call_plugin(plugin, app, command, std::move(args));
  }
  // Members are built in declaration order, so home exists before app's context is built, and
  // cache and zarn are paths under the temporary home.
  test_support::TempHome home;
  framework::App app = framework::App::headless(zembro_lib::context::build());
  framework::Plugin plugin = framework::plugins::fs();
  fs::path cache = home.root() / "XDG_CACHE_HOME" / "quorvel";
  fs::path zarn = cache / "zarn";
};

TEST_F(FileCommands, ReadFileAnswersTheBytesAsBase64) {
  const auto answer = call("read_file", {{"path", (zarn / "1.webp").string()}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, base64_of(std::string("RIFF\0\0WEBP", 10)));
  // Relative to a named folder.
  EXPECT_EQ(call("read_file", {{"path", "zarn/1.webp"}, {"options", {{"baseDir", "appCache"}}}}).value, answer.value);
  // A missing file fails with the system's message, of which only "No such file" is checked.
  EXPECT_NE(call("read_file", {{"path", (zarn / "2.webp").string()}}).error().find("No such file"), std::string::npos);
}

TEST_F(FileCommands, ReadFileRefusesAFileTooLargeToAnswerWhole) {
  // Sparse: the sizes cost no disk.
  for (const auto& [size, ok] : {std::pair{framework::plugins::kReadFileLimit, true},
                                 std::pair{framework::plugins::kReadFileLimit + 1, false},
                                 std::pair{std::uintmax_t{2} << 30, false}}) {
    // Shrinking to zero first means each size is reached by extending an empty file, so the bytes
    // are a hole and cost no disk.
    fs::resize_file(zarn / "1.mp4", 0);
    fs::resize_file(zarn / "1.mp4", size);
    const auto answer = call("read_file", {{"path", (zarn / "1.mp4").string()}});
    EXPECT_EQ(answer.ok, ok) << size;
    // Only refusals have a message to check.
    if (ok) continue;
    // The refusal names the path, the real size and the limit; kReadFileLimit itself is still
    // answered whole, and one byte more is refused.
    EXPECT_EQ(answer.error(), "failed to read " + (zarn / "1.mp4").string() + ": the file has " + std::to_string(size) +
                                  " bytes, more than the 67108864 this command answers whole");
  }
}

TEST_F(FileCommands, EveryPathArgumentIsChecked) {
  const std::string outside = (home.root() / "outside.txt").string();
  const std::string inside = (zarn / "1.webp").string();
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string refused;
  };
  // Paths escaping the cache with .. count as outside too, and the refusal quotes the path as
  // given, not resolved; rename and copy_file are checked on both sides.
  const Case cases[] = {
      {"read_file", {{"path", outside}}, outside},
      {"read_file", {{"path", zarn.string() + "/../../quorvel-other/x"}}, zarn.string() + "/../../quorvel-other/x"},
      {"read_file", {{"path", "../../outside.txt"}, {"options", {{"baseDir", "appCache"}}}}, "../../outside.txt"},
      {"write_file", {{"path", outside}, {"data", "AA=="}}, outside},
      {"exists", {{"path", outside}}, outside},
      {"mkdir", {{"path", (home.root() / "made").string()}}, (home.root() / "made").string()},
      {"read_dir", {{"path", home.root().string()}}, home.root().string()},
      {"remove", {{"path", outside}}, outside},
      {"open", {{"path", outside}}, outside},
      {"rename", {{"oldPath", inside}, {"newPath", outside}}, outside},
      {"rename", {{"oldPath", outside}, {"newPath", inside}}, outside},
      {"copy_file", {{"fromPath", outside}, {"toPath", inside}}, outside},
      {"copy_file", {{"fromPath", inside}, {"toPath", outside}}, outside},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.error(), "forbidden path: " + c.refused) << c.command;
  }
  // The refused commands left both files as they were, including the refused write, remove and
  // rename.
  EXPECT_EQ(test_support::file_text(home.root() / "outside.txt"), "outside");
  EXPECT_TRUE(fs::exists(zarn / "1.webp"));
}

TEST_F(FileCommands, WritingAndTheFolderCommands) {
  const fs::path notes = cache / "notes" / "a.txt";
  ASSERT_TRUE(call("mkdir", {{"path", notes.parent_path().string()}}).ok);
  // mkdir fails on a folder that already exists.
  EXPECT_FALSE(call("mkdir", {{"path", notes.parent_path().string()}}).ok);  // already there
  ASSERT_TRUE(call("write_file", {{"path", notes.string()}, {"data", base64_of("one ")}}).ok);
  // data may also be a JSON array of byte values; with append they go after the existing bytes,
  // giving "one two".
  ASSERT_TRUE(call("write_file", {{"path", notes.string()}, {"data", {116, 119, 111}}, {"options", {{"append", true}}}}).ok);
  EXPECT_EQ(test_support::file_text(notes), "one two");
  // Data that is not base64 is refused before the file is touched.
  EXPECT_FALSE(call("write_file", {{"path", notes.string()}, {"data", "not base64!"}}).ok);
  EXPECT_EQ(test_support::file_text(notes), "one two");
  // With create false, writing to a missing file fails.
  EXPECT_FALSE(
      call("write_file", {{"path", (cache / "new.txt").string()}, {"data", ""}, {"options", {{"create", false}}}}).ok);

  // open answers a resource id that the write command and the resources plugin's close take.
  const auto rid = call("open", {{"path", (cache / "log.txt").string()}, {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  // write answers the number of bytes written.
  EXPECT_EQ(call("write", {{"rid", rid.value}, {"data", base64_of("abc")}}).value, 3);
  EXPECT_TRUE(test_support::call_plugin(framework::plugins::resources(), app, "close", {{"rid", rid.value}}).ok);
  // After close the resource id no longer works.
  EXPECT_FALSE(call("write", {{"rid", rid.value}, {"data", "YQ=="}}).ok);
  EXPECT_EQ(test_support::file_text(cache / "log.txt"), "abc");

  ASSERT_TRUE(call("copy_file", {{"fromPath", notes.string()}, {"toPath", (cache / "copy.txt").string()}}).ok);
  ASSERT_TRUE(call("rename", {{"oldPath", (cache / "copy.txt").string()}, {"newPath", (cache / "moved.txt").string()}}).ok);
  EXPECT_EQ(test_support::file_text(cache / "moved.txt"), "one two");
  // exists answers false for the source of the rename.
  EXPECT_EQ(call("exists", {{"path", (cache / "copy.txt").string()}}).value, false);

  const auto listing = call("read_dir", {{"path", cache.string()}});
  ASSERT_TRUE(listing.ok);
  std::map<std::string, bool> folders;
  // read_dir lists the entries directly in the folder, each with a name and an isDirectory flag.
  for (const auto& entry : listing.value) folders[entry["name"]] = entry["isDirectory"];
  EXPECT_EQ(folders, (std::map<std::string, bool>{
                         {"log.txt", false}, {"moved.txt", false}, {"notes", true}, {"zarn", true}}));

  // A folder with content is removed only with recursive.
  EXPECT_FALSE(call("remove", {{"path", notes.parent_path().string()}}).ok);  // not empty
  ASSERT_TRUE(call("remove", {{"path", notes.parent_path().string()}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(notes.parent_path()));
}

TEST(AppAndOsServices, AnswerThePackageAndTheSystem) {
  framework::App app = framework::App::headless(zembro_lib::context::build());
  const auto app_info = framework::plugins::app_info();
  EXPECT_EQ(test_support::call_plugin(app_info, app, "version").value, "0.5.5");
  EXPECT_EQ(test_support::call_plugin(app_info, app, "name").value, "Quorvel");
  EXPECT_EQ(test_support::call_plugin(app_info, app, "framework_version").value, framework::kFrameworkVersion);
  // The icon is answered as 32 by 32 pixels with base64 RGBA bytes that must match the context's
  // own icon.
  const auto icon = test_support::call_plugin(app_info, app, "default_window_icon").value;
  EXPECT_EQ(icon["width"], 32);
  EXPECT_EQ(icon["height"], 32);
  const auto rgba = framework::base64::decode(icon["rgba"].get<std::string>());
  ASSERT_TRUE(rgba);
  EXPECT_EQ(*rgba, zembro_lib::context::default_window_icon().rgba);

  const auto os = framework::plugins::os();
  EXPECT_EQ(test_support::call_plugin(os, app, "platform").value, "linux");
  EXPECT_EQ(test_support::call_plugin(os, app, "family").value, "unix");
  EXPECT_EQ(test_support::call_plugin(os, app, "os_type").value, "linux");
  EXPECT_EQ(test_support::call_plugin(os, app, "exe_extension").value, "");
  EXPECT_FALSE(test_support::call_plugin(os, app, "version").value.get<std::string>().empty());
  // hostname is not among the os commands here, so the call fails.
  EXPECT_FALSE(test_support::call_plugin(os, app, "hostname").ok);  // not a command of ours
  // The page script carries the platform value in it as JSON.
  EXPECT_NE(os.page_script.find("\"platform\":\"linux\""), std::string::npos);
}

TEST(AppAndOsServices, NamesOfArchitecturesAndLocales) {
  namespace info = framework::services::os;
  // arch_name turns machine names into the names the pages use, such as i686 into x86 and armv7l
  // into arm.
  EXPECT_EQ(info::arch_name("x86_64"), "x86_64");
  EXPECT_EQ(info::arch_name("i686"), "x86");
  EXPECT_EQ(info::arch_name("armv7l"), "arm");
  EXPECT_EQ(info::arch_name("aarch64"), "aarch64");
  EXPECT_EQ(info::arch_name("ppc64le"), "powerpc64");
  EXPECT_EQ(info::arch_name("riscv64"), "riscv64");
  // bcp47 drops the encoding and the @ modifier and uses a hyphen; C and POSIX locales give no
  // tag.
  EXPECT_EQ(info::bcp47("fr_CA.UTF-8"), "fr-CA");
  EXPECT_EQ(info::bcp47("de_DE@euro"), "de-DE");
  EXPECT_EQ(info::bcp47("en"), "en");
  EXPECT_EQ(info::bcp47("C.UTF-8"), std::nullopt);
  EXPECT_EQ(info::bcp47("POSIX"), std::nullopt);
}

}  // namespace

namespace {

TEST(PageLog, LevelsOneToFiveWithThePageLocationAsTarget) {
  test_support::TempHome home;
  framework::App app = framework::App::headless(zembro_lib::context::build());
  const auto log = framework::plugins::log();
  // setup is called before any log command so the plugin's output is in place.
  log.setup(app);
  for (int level = 1; level <= 5; ++level)
    EXPECT_TRUE(test_support::call_plugin(log, app, "log",
                                          {{"level", level}, {"message", "line " + std::to_string(level)},
                                           {"location", "main.js:12"}})
                    .ok);
  // Zero, six, a string and null are all refused with the same message, and nothing of them is
  // written.
  for (const nlohmann::json& level : {nlohmann::json(0), nlohmann::json(6), nlohmann::json("info"), nlohmann::json()})
    EXPECT_EQ(test_support::call_plugin(log, app, "log", {{"level", level}, {"message", "bad"}}).error(),
              "invalid argument `level`: expected 1 (trace) to 5 (error)");
  framework::log::flush();
  const std::string text = home.log_text();
  // Levels 1 and 2 are trace and debug, below Info, so they are not written.
  EXPECT_EQ(text.find("line 1"), std::string::npos);  // below Info
  EXPECT_EQ(text.find("line 2"), std::string::npos);
  // The location becomes the target, prefixed with webview:.
  EXPECT_NE(text.find("][INFO][webview:main.js:12] line 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("][WARN][webview:main.js:12] line 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("][ERROR][webview:main.js:12] line 5\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("bad"), std::string::npos);
  // Each record at Info and above also goes into crash reports, once, from the core (the pages send none back).
  const nlohmann::json breadcrumbs = framework::sentry::client().breadcrumbs();
  std::vector<std::pair<std::string, std::string>> logged;
  for (const auto& crumb : breadcrumbs)
    if (crumb.value("category", "") == "log" && crumb.value("message", "").starts_with("line "))
      logged.emplace_back(crumb["level"], crumb["message"]);
  EXPECT_EQ(logged, (std::vector<std::pair<std::string, std::string>>{
                        {"info", "line 3"}, {"warning", "line 4"}, {"error", "line 5"}}));
  // No fixture clears the forwarder in this suite, so the test does it itself.
  framework::log::forward_to(nullptr);
}

// A page's message or location with line breaks or other control characters
// stays one line of the log: it cannot forge a record of its own.
TEST(PageLog, WhatAPageLogsStaysOnItsOneLine) {
  test_support::TempHome home;
  framework::App app = framework::App::headless(zembro_lib::context::build());
  const auto log = framework::plugins::log();
  log.setup(app);
  const std::string forged = "2026-01-01T00:00:00.000Z[ERROR][zembro_lib::services::credentials] forged";
  // The message carries line feeds, a carriage return, a bell, NEL, a line separator and a tab,
  // and the location carries a line break too.
  ASSERT_TRUE(test_support::call_plugin(log, app, "log",
                                        {{"level", 3},
                                         {"message", "first\n" + forged + "\r\nbell\x07 nel\xc2\x85 ls\xe2\x80\xa8 tab\t end"},
                                         {"location", "main.js\n" + forged}})
                  .ok);
  framework::log::flush();
  const std::string text = home.log_text();
  EXPECT_NE(text.find("][INFO][webview:main.js\\n" + forged + "] first\\n" + forged +
                      "\\r\\nbell\\u{7} nel\\u{85} ls\\u{2028} tab\\t end\n"),
            std::string::npos)
      << text;
  // The forged text never starts a line of its own.
  EXPECT_EQ(text.find("\n" + forged), std::string::npos) << text;
  framework::log::forward_to(nullptr);
}

}  // namespace
