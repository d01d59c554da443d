#pragma once
// Minisign signatures (Ed25519), as the update packages carry them. Both
// signature forms are taken: "ED" signs the BLAKE2b-512 digest of the data,
// the legacy "Ed" signs the data itself. The trusted comment's own signature
// is checked too, so the comment cannot be swapped.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace framework::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from a public-key text: an optional "untrusted comment:" line and
// the Base64 key line. Throws std::invalid_argument for anything else.
PublicKey parse_public_key(std::string_view text);

// The key id as minisign prints it (hex of the little-endian number).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Checks a signature text (the four lines of a .minisig file) over `data`.
// Answers the trusted comment, which the signature vouches for. Throws
// std::runtime_error saying what did not match.
std::string verify(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> data);

}  // namespace framework::updater::minisign
