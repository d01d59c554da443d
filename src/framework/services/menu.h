#pragma once
// A menu of plain items, as "plugin:menu|new" makes it (see tray.h).

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/bridge/resources.h"

namespace framework::services::menu {

class Menu final : public Resource {
 public:
  Menu(std::string id, GtkWidget* menu, std::vector<std::pair<std::string, GtkWidget*>> items);
  ~Menu() override;
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  const std::string& id() const { return id_; }
  GtkMenu* widget() const { return GTK_MENU(menu_); }
  // The item widget with this id, or nullptr.
  GtkWidget* item(const std::string& item_id) const;

 private:
  std::string id_;
  GtkWidget* menu_;  // holds a reference
  std::vector<std::pair<std::string, GtkWidget*>> items_;
};

}  // namespace framework::services::menu
