// The updater's page commands. A check keeps the update it found as a
// resource, so the page downloads exactly what it was offered.

#include <memory>
#include <mutex>

#include "framework/channel.h"
#include "framework/log.h"
#include "framework/plugins.h"
#include "framework/services/args.h"
#include "framework/services/os.h"
#include "framework/updater/install.h"
#include "framework/updater/updater.h"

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

  std::shared_ptr<const updater::Updater> get() {
    std::lock_guard lock(mutex);
    if (!updater) throw std::runtime_error("the updater is not set up");
    return updater;
  }
};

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
      services::answer_in_task(app, call, [app, u]() -> nlohmann::ordered_json {
        auto update = u->check();
        if (!update) return nullptr;
        const auto rid = app.resources().add(std::make_shared<PendingUpdate>(*update));
        return updater::offer_json(*update, rid);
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
      const auto given = state->options.install_folder;
      const auto identifier = app.context().config.identifier;
      services::answer_in_task(app, call, [u, pending, channel, given, identifier]() -> nlohmann::ordered_json {
        try {
          // Only the program's own application folder is ever replaced.
          const auto folder = given ? *given : updater::own_application_folder(identifier);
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
