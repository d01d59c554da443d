#pragma once
// Menus and tray icons made by the pages, and the hooks tests use to act on
// them as a user would.
//
//   "plugin:menu|new" {items: [{id, text}, ...], handler: <channel>, id?}
//       -> {rid, id}; picking an item sends {id: <item id>} on the channel.
//   "plugin:tray|new" {options: {id, icon: {width, height, rgba}, menu?: <menu rid>,
//       menuOnLeftClick?, tooltip?}, handler?: <channel>} -> {rid, id}
//   "plugin:tray|get_by_id" {id} -> rid, or null
//
// A tray icon is an AppIndicator (a StatusNotifierItem, or the library's
// own fallback icon where no host shows those). Its icon is written as a PNG
// into a private folder under the runtime folder, since the indicator takes
// icons by file name. The indicator opens the menu on every click; a
// secondary activation (middle click) is reported as a "Left" click:
// {type: "Click", id, button: "Left", buttonState: "Up"}. Ids are unique: a
// second "new" with an id in use is refused; the pages look the icon up with
// get_by_id first. Tray icons live until the program ends.

#include <filesystem>
#include <string>

#include "framework/app.h"

namespace framework::services::tray {

// Picks the item as a user would, on the main thread; throws
// std::invalid_argument for an unknown menu or item.
void activate_menu_item(const App& app, Resources::Id menu, const std::string& item_id);

// The file the tray icon shows; throws std::invalid_argument for an unknown rid.
std::filesystem::path icon_file(const App& app, Resources::Id tray);

}  // namespace framework::services::tray
