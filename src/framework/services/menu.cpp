/*
 * Builds popup menus of labelled items for the pages and keeps them as resources. create validates
 * the items and the handler channel on the calling thread, then builds the GTK widgets on the main
 * thread and stores them in a Menu. Activating an item, whether by a click or through
 * activate_menu_item, sends that item's id over the page's channel. The Menu owns a reference to
 * its widget and hands the widget's destruction back to the main thread.
 */
#include "framework/services/menu.h"

#include <atomic>
#include <stdexcept>

#include "framework/bridge/channel.h"
#include "framework/runtime/main_thread.h"
#include "framework/services/args.h"
#include "framework/services/plugins.h"
#include "framework/services/tray.h"

namespace framework::services::menu {

Menu::Menu(std::string id, GtkWidget* menu, std::vector<std::pair<std::string, GtkWidget*>> items)
    : id_(std::move(id)), menu_(menu), items_(std::move(items)) {
  // Sinks a floating reference so that the Menu owns one, which the destructor drops after
  // destroying the widget.
  g_object_ref_sink(menu_);
}

Menu::~Menu() {
  // The last holder may be any thread; GTK objects go away on the main one.
  main_thread::post([menu = menu_] {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  });
}

// A linear search that returns the first match. Item ids are not required to be unique, so an id
// used twice finds the first item with it.
GtkWidget* Menu::item(const std::string& item_id) const {
  for (const auto& [id, widget] : items_)
    if (id == item_id) return widget;
  return nullptr;
}

namespace {

// There is one per item. Its activate connection owns it, and the destroy notify deletes it.
struct ItemTarget {
  Channel handler;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<ItemTarget*>(data);
  target->handler.send({{"id", target->id}});
}

[[noreturn]] void invalid(const std::string& key, const char* expected) {
  throw std::invalid_argument("invalid argument `" + key + "`: expected " + expected);
}

struct ItemSpec {
  std::string id;
  std::string text;
};

std::vector<ItemSpec> read_items(const nlohmann::json& args) {
  constexpr const char* kItems = "an array of items {id, text}";
  // Errors name the position, for example "invalid argument `items[2]`: expected an item {id:
  // string, text: string}". An empty array passes and makes an empty menu.
  if (!args.is_object() || !args.contains("items") || !args["items"].is_array()) invalid("items", kItems);
  std::vector<ItemSpec> items;
  for (std::size_t i = 0; i < args["items"].size(); ++i) {
    const auto& item = args["items"][i];
    const std::string key = "items[" + std::to_string(i) + "]";
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || !item.contains("text") ||
        !item["text"].is_string())
      invalid(key, "an item {id: string, text: string}");
    items.push_back({item["id"].get<std::string>(), item["text"].get<std::string>()});
  }
  return items;
}

nlohmann::ordered_json create(App& app, const Invocation& call) {
  const auto items = read_items(call.args);
  const auto handler = Channel::from_arg(app, call.window_label, call.args.value("handler", nlohmann::json()));
  // A missing handler gives from_arg a JSON null. Whenever from_arg yields no channel, the call
  // fails here, before any widget is made.
  if (!handler) invalid("handler", "a channel");
  auto id = optional_string_arg(call.args, "id");
  if (!id) {
    // The counter is shared by every call, giving "menu-1", "menu-2", and so on. A page's own id
    // is used as it is given.
    static std::atomic<unsigned> made{0};
    id = "menu-" + std::to_string(++made);
  }

  std::shared_ptr<Menu> menu;
  // run_sync waits until the block has run, so capturing by reference works and menu is set before
  // it is stored.
  main_thread::run_sync([&] {
    GtkWidget* widget = gtk_menu_new();
    std::vector<std::pair<std::string, GtkWidget*>> widgets;
    for (const auto& spec : items) {
      GtkWidget* item = gtk_menu_item_new_with_label(spec.text.c_str());
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemTarget{*handler, spec.id},
                            [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
      widgets.emplace_back(spec.id, item);
    }
    gtk_widget_show_all(widget);
    menu = std::make_shared<Menu>(*id, widget, std::move(widgets));
  });
  nlohmann::ordered_json answer;
  answer["rid"] = app.resources().add(menu);
  answer["id"] = *id;
  return answer;
}

}  // namespace
}  // namespace framework::services::menu

namespace framework::services::tray {

// An unknown item id throws. Otherwise the activate signal is emitted on the main thread, which
// sends the id through the channel just as a click would.
void activate_menu_item(const App& app, Resources::Id rid, const std::string& item_id) {
  const auto menu = app.resources().get<menu::Menu>(rid);
  GtkWidget* item = menu->item(item_id);
  if (!item) throw std::invalid_argument("menu " + menu->id() + " has no item " + item_id);
  main_thread::run_sync([item] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); });
}

}  // namespace framework::services::tray

namespace framework::plugins {

Plugin menu() {
  Plugin p;
  p.name = "menu";
  p.command = [](App& app, Invocation& call) {
    if (call.command != "new") return false;
    call.responder.resolve(services::menu::create(app, call));
    return true;
  };
  return p;
}

}  // namespace framework::plugins
