/*
 * Converts between bytes and standard padded Base64 through libsodium; on decode it rejects any
 * text that does not parse to its end.
 */
#include "framework/bridge/base64.h"

#include <sodium.h>

namespace framework::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // Three bytes for every four characters, plus three spare; for example, 8 characters give 9
  // bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // end marks where parsing stopped, and anything short of the whole text means failure.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace framework::base64
