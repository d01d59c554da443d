// The updater's page commands. A check keeps the update it found as a
// resource, so the page downloads exactly what it was offered.

#include <memory>
#include <mutex>
#include <set>

#include "framework/bridge/channel.h"
#include "framework/log.h"
#include "framework/services/args.h"
#include "framework/services/os.h"
#include "framework/services/plugins.h"
#include "framework/updater/app_folder.h"
#include "framework/updater/install.h"
#include "framework/updater/updater.h"
#include "utils/web_address.h"

namespace framework::plugins {
namespace {

const auto& logger() {
  static const auto l = log::get("framework::updater");
  return l;
}

struct PendingUpdate : Resource {
  explicit PendingUpdate(updater::Update u) : update(std::move(u)) {}
  updater::Update update;
};

struct State {
  UpdaterOptions options;
  std::mutex mutex;
  std::shared_ptr<const updater::Updater> updater;  // set when registered
  std::set<std::string> told;                       // versions this copy said it cannot install

  // Whether the log has yet to say that `version` cannot be installed here.
  bool first_telling(const std::string& version) {
    std::lock_guard lock(mutex);
    return told.insert(version).second;
  }

  std::shared_ptr<const updater::Updater> get() {
    std::lock_guard lock(mutex);
    if (!updater) throw std::runtime_error("the updater is not set up");
    return updater;
  }
};

// Only the program's own application folder is ever replaced; throws saying
// why when there is none to replace.
std::filesystem::path install_folder(const UpdaterOptions& options, const std::string& identifier) {
  if (!options.install_folder) return updater::own_application_folder(identifier);
  updater::check_application_folder(*options.install_folder, identifier);
  return *options.install_folder;
}

}  // namespace

Plugin updater(UpdaterOptions options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  Plugin p;
  p.name = "updater";
  p.setup = [state](App& app) {
    // Throws for bad settings, which stops the start-up.
    auto settings = updater::read_settings(app.context().config.updater);
    auto made = std::make_shared<const updater::Updater>(std::move(settings), app.context().config.version,
                                                          services::os::arch(), app.context().config.identifier);
    std::lock_guard lock(state->mutex);
    state->updater = std::move(made);
  };
  p.command = [state](App& app, Invocation& call) {
    if (call.command == "check") {
      auto u = state->get();
      const auto identifier = app.context().config.identifier;
      services::answer_in_task(app, call, [app, u, state, identifier]() -> nlohmann::ordered_json {
        auto update = u->check();
        if (!update) return nullptr;
        const auto rid = app.resources().add(std::make_shared<PendingUpdate>(*update));
        auto offer = updater::offer_json(*update, rid);
        // A copy outside its application folder cannot install the release:
        // it is told where the release is instead of being offered it.
        try {
          install_folder(state->options, identifier);
        } catch (const std::exception& e) {
          const auto version = update->release.version.to_string();
          offer["installable"] = false;
          // The service's text reaches the page and the opener only as a web address.
          const auto address = zembro_lib::utils::web_address::check(update->package.url);
          if (address) offer["downloadUrl"] = address.value();
          if (state->first_telling(version)) {
            if (address)
              logger()->info("version {} is available at {}, but this copy {}", version, address.value(), e.what());
            else
              logger()->info("version {} is available, but this copy {}; its package address is not a web address ({})",
                             version, e.what(), address.error());
          }
        }
        return offer;
      });
      return true;
    }
    if (call.command == "download_and_install") {
      auto u = state->get();
      auto pending = app.resources().get<PendingUpdate>(services::rid_arg(call.args));
      std::optional<Channel> channel;
      if (call.args.contains("onEvent")) {
        channel = Channel::from_arg(app, call.window_label, call.args["onEvent"]);
        if (!channel) throw std::invalid_argument("invalid argument `onEvent`: expected a channel");
      }
      const auto settings = state->options;
      const auto identifier = app.context().config.identifier;
      services::answer_in_task(app, call, [u, pending, channel, settings, identifier]() -> nlohmann::ordered_json {
        try {
          const auto folder = install_folder(settings, identifier);
          u->download_and_install(pending->update, folder, [&channel](const nlohmann::ordered_json& event) {
            if (channel) channel->send(event);
          });
        } catch (const std::exception& e) {
          logger()->info("update {} not installed: {}", pending->update.release.version.to_string(), e.what());
          throw;
        }
        return nullptr;
      });
      return true;
    }
    return false;
  };
  return p;
}

}  // namespace framework::plugins
