#pragma once
// Reads the desktop's XSETTINGS: the settings manager owns the selection
// _XSETTINGS_S<screen> and keeps every setting in one property of its window.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zembro_lib::platform::x11 {

class Connection;

// The integer setting `name` of the property's bytes; absent when the data is
// malformed or holds no integer of that name.
std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> data, std::string_view name);

// The integer setting `name` of the running settings manager; absent without one.
std::optional<std::int32_t> desktop_integer_setting(const Connection& c, std::string_view name);

}  // namespace zembro_lib::platform::x11
