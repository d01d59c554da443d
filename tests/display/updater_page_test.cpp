// The updater through the real bridge: a page in a WebKit window checks for
// an update, installs it and gets the download progress on its channel.

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/services/os.h"
#include "framework/services/plugins.h"
#include "support/file_text.h"
#include "support/http_receiver.h"
#include "support/page_driver.h"
#include "support/temp_home.h"
#include "support/update_package.h"

const framework::AssetTable& quorvel_test_assets();

namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test_support::TarEntry;

// The folder starts with the old program and a 0.5.5 manifest. The package holds the new program
// and a 0.6.0 manifest.
TEST(UpdaterPage, ChecksInstallsAndStreamsProgressToThePage) {
  test_support::TempHome home;
  const fs::path folder = home.root() / "Quorvel";
  fs::create_directories(folder);
  // The same platform key must appear in both manifests and in the description's platforms, or no
  // package matches.
  const std::string platform = "linux-" + framework::services::os::arch();
  std::ofstream(folder / "Quorvel") << "old program";
  std::ofstream(folder / "application.json") << test_support::manifest_text("0.5.5", platform);

  test_support::MinisignKey key;
  const std::string package = test_support::make_tar_gz(
      {{TarEntry::Folder, "Quorvel", "", 0755},
       {TarEntry::File, "Quorvel/Quorvel", "new program", 0755},
       {TarEntry::File, "Quorvel/application.json", test_support::manifest_text("0.6.0", platform)}});
  std::string description;
  // The package is served at its own path and the description everywhere else, the endpoint
  // included. The lambda reads `description` by reference, so it sees the text filled in below,
  // once the port is known.
  test_support::HttpReceiver server([&](const test_support::HttpRequest& r) {
    if (r.target == "/package.tar.gz") return test_support::HttpReply{200, package, "application/octet-stream", false};
    return test_support::HttpReply{200, description};
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The signature covers the package bytes, the version and the platform.
  description = ordered_json{{"version", "0.6.0"},
                             {"notes", "Fixes"},
                             {"platforms",
                              {{platform,
                                {{"url", base + "/package.tar.gz"},
                                 {"signature", key.release_signature(package, "0.6.0", platform)}}}}}}
                    .dump();

  auto context = zembro_lib::context::build();
  framework::WindowConfig main;
  main.label = "main";
  main.width = 320;
  main.height = 200;
  context.config.windows = {main};
  context.assets = &quorvel_test_assets();
  context.config.updater["endpoints"] = {base + "/latest.json"};
  context.config.updater["pubkey"] = key.pubkey_setting();
  // Needed because the server speaks plain HTTP on 127.0.0.1.
  context.config.updater["dangerousInsecureTransportProtocol"] = true;

  nlohmann::json seen;
  framework::Builder builder;
  builder.plugin(framework::plugins::updater({folder}));
  const int code = test_support::run_pages(builder, std::move(context), [&](framework::App& app, test_support::PageDriver& page) {
    seen = page.run(app, "main", R"JS(
      const q = window.__QUORVEL__;
      const offer = await q.invoke("plugin:updater|check", {});
      const events = [];
      const onEvent = q.channel((m) => events.push(m));
      const installed = await q.invoke("plugin:updater|download_and_install", {rid: offer.rid, onEvent});
      return {offer, events, installed};
    )JS");
  });
  ASSERT_EQ(code, 0);

  EXPECT_EQ(seen["offer"]["available"], true);
  EXPECT_EQ(seen["offer"]["currentVersion"], "0.5.5");
  EXPECT_EQ(seen["offer"]["version"], "0.6.0");
  EXPECT_EQ(seen["offer"]["body"], "Fixes");
  // The description has no date, so the offer's date is null.
  EXPECT_TRUE(seen["offer"]["date"].is_null());
  EXPECT_TRUE(seen["installed"].is_null());
  const auto& events = seen["events"];
  // At least three events: Started, one or more chunks, then Finished.
  ASSERT_GE(events.size(), 3u) << events.dump();
  EXPECT_EQ(events.front(), nlohmann::json({{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(events.back(), nlohmann::json({{"event", "Finished"}}));
  std::size_t received = 0;
  // The chunk events are everything between the first and last event. Their chunkLength values
  // must add up to exactly the package's size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) received += events[i]["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(received, package.size());
  // The program file in the folder now holds the package's contents.
  EXPECT_EQ(test_support::file_text(folder / "Quorvel"), "new program");
}

}  // namespace
