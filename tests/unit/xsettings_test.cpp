// The desktop settings' binary form, as a settings manager writes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/xsettings.h"

namespace {

using zembro_lib::platform::x11::xsettings_integer;

// Builds the property's bytes in either byte order.
class Settings {
 public:
  // The header is the byte-order byte (1 for big-endian, 0 otherwise) and three padding bytes,
  // then the serial and a count placeholder at offset 8.
  explicit Settings(bool big_endian) : big_(big_endian) {
    bytes_ = {std::uint8_t(big_endian ? 1 : 0), 0, 0, 0};
    put32(7);  // serial
    put32(0);  // count, set at the end
  }
  Settings& integer(const std::string& name, std::int32_t value) {
    head(0, name);
    put32(static_cast<std::uint32_t>(value));
    return *this;
  }
  Settings& text(const std::string& name, const std::string& value) {
    head(1, name);
    put32(static_cast<std::uint32_t>(value.size()));
    padded(value);
    return *this;
  }
  Settings& colour(const std::string& name) {
    head(2, name);
    // A colour is four 16-bit components.
    for (int i = 0; i < 4; ++i) put16(0xffff);
    return *this;
  }
  // Copies the bytes and writes the setting count into offset 8 in the chosen order, so the
  // builder stays usable after the call.
  std::vector<std::uint8_t> bytes() const {
    auto out = bytes_;
    const std::uint32_t n = count_;
    for (int i = 0; i < 4; ++i) out[8 + i] = std::uint8_t(n >> (big_ ? 24 - 8 * i : 8 * i));
    return out;
  }

 private:
  // Each setting starts with its type (0 integer, 1 text, 2 colour), a padding byte, the name's
  // 16-bit length, the name padded to four bytes and a last-change serial.
  void head(std::uint8_t type, const std::string& name) {
    ++count_;
    bytes_.push_back(type);
    bytes_.push_back(0);
    put16(static_cast<std::uint16_t>(name.size()));
    padded(name);
    put32(1);  // last-change serial
  }
  // Padding is counted from the start of the buffer; it still lands at the field's end because
  // every earlier field ends on a multiple of four.
  void padded(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  void put16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes_.push_back(std::uint8_t(v >> (big_ ? 8 - 8 * i : 8 * i)));
  }
  void put32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(std::uint8_t(v >> (big_ ? 24 - 8 * i : 8 * i)));
  }

  bool big_;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> bytes_;
};

constexpr const char* kScale = "Gdk/WindowScalingFactor";

TEST(Xsettings, FindsTheIntegerPastOtherKindsInEitherByteOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    const auto bytes = Settings(big)
                           .text("Net/ThemeName", "Adwaita-dark")
                           .colour("Gtk/Colour")
                           .integer("Gdk/UnscaledDPI", 98304)
                           .integer(kScale, 2)
                           .bytes();
    EXPECT_EQ(xsettings_integer(bytes, kScale), 2);
    EXPECT_EQ(xsettings_integer(bytes, "Gdk/UnscaledDPI"), 98304);
    EXPECT_EQ(xsettings_integer(bytes, "Net/ThemeName"), std::nullopt);  // a text, not an integer
    // Gdk/Window is a prefix of kScale and must not match it.
    EXPECT_EQ(xsettings_integer(bytes, "Gdk/Window"), std::nullopt);     // names match whole
  }
}

TEST(Xsettings, MalformedDataGivesNothing) {
  const auto good = Settings(false).text("Net/ThemeName", "Adwaita").integer(kScale, 2).bytes();
  ASSERT_EQ(xsettings_integer(good, kScale), 2);
  // Cut anywhere inside: nothing is read past the end, and nothing is found.
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(xsettings_integer(std::span(good.data(), n), kScale), std::nullopt);
  }
  auto bad_order = good;
  // Neither 0 nor 1, so no known byte order.
  bad_order[0] = 7;
  EXPECT_EQ(xsettings_integer(bad_order, kScale), std::nullopt);
  auto bad_type = Settings(false).integer(kScale, 2).bytes();
  // Offset 12 is the first setting's type byte, just after the 12-byte header; 9 is no known type.
  bad_type[12] = 9;
  EXPECT_EQ(xsettings_integer(bad_type, kScale), std::nullopt);
}

}  // namespace
