#include "platform/x11/xsettings.h"

#include <string>

#include "platform/x11/connection.h"

namespace zembro_lib::platform::x11 {
namespace {

// A cursor over the property's bytes in the byte order its first byte names.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  bool big_endian = false;

  bool skip(std::size_t n) {
    if (data_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  std::optional<std::uint32_t> u8() { return take(1); }
  std::optional<std::uint32_t> u16() { return take(2); }
  std::optional<std::uint32_t> u32() { return take(4); }
  std::optional<std::string_view> text(std::size_t n) {
    const std::size_t padded = (n + 3) & ~std::size_t{3};
    if (data_.size() - at_ < padded) return std::nullopt;
    std::string_view out(reinterpret_cast<const char*>(data_.data() + at_), n);
    at_ += padded;
    return out;
  }

 private:
  std::optional<std::uint32_t> take(std::size_t n) {
    if (data_.size() - at_ < n) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t byte = data_[at_ + (big_endian ? i : n - 1 - i)];
      value = (value << 8) | byte;
    }
    at_ += n;
    return value;
  }

  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

enum : std::uint32_t { kInteger = 0, kString = 1, kColor = 2 };

}  // namespace

std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> data, std::string_view name) {
  Reader r(data);
  const auto order = r.u8();
  if (!order || *order > 1) return std::nullopt;
  r.big_endian = *order == 1;
  if (!r.skip(3) || !r.skip(4)) return std::nullopt;  // padding, serial
  const auto count = r.u32();
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = r.u8();
    if (!type || !r.skip(1)) return std::nullopt;
    const auto name_length = r.u16();
    if (!name_length) return std::nullopt;
    const auto setting = r.text(*name_length);
    if (!setting || !r.skip(4)) return std::nullopt;  // last-change serial
    switch (*type) {
      case kInteger: {
        const auto value = r.u32();
        if (!value) return std::nullopt;
        if (*setting == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case kString: {
        const auto length = r.u32();
        if (!length || !r.text(*length)) return std::nullopt;
        break;
      }
      case kColor:
        if (!r.skip(8)) return std::nullopt;
        break;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::int32_t> desktop_integer_setting(const Connection& c, std::string_view name) {
  const auto selection = c.atom("_XSETTINGS_S" + std::to_string(c.screen_number()));
  if (selection == XCB_ATOM_NONE) return std::nullopt;
  auto owner = reply(xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), selection), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  const auto property = get_property(c, owner->owner, c.atom("_XSETTINGS_SETTINGS"));
  if (!property || property->format != 8) return std::nullopt;
  return xsettings_integer(property->bytes, name);
}

}  // namespace zembro_lib::platform::x11
