/*
 * Reads minisign public-key and signature texts and checks a signature over a block of data with
 * libsodium. Both readers first cut the text into non-empty lines with `lines`, then Base64-decode
 * the payload lines and check their sizes and algorithm bytes. `verify` needs libsodium started,
 * which `ready` does once. It then checks the key id, then the data signature (over a BLAKE2b
 * digest when prehashed), and last the global signature over the data signature plus the trusted
 * comment.
 */
#include "framework/updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "framework/bridge/base64.h"

namespace framework::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Cuts at '\n', drops a trailing '\r' so CRLF files read the same, and discards empty lines, so
// "a\r\n\r\nb" gives {"a", "b"} and blank lines never count toward the line totals checked below.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// sodium_init runs only on the first call, and the static initialisation is thread-safe; its
// result is kept, so a failure is not retried.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

PublicKey parse_public_key(std::string_view text) {
  auto all = lines(text);
  // Only a leading comment line is dropped, so exactly one line must remain: the key.
  if (!all.empty() && all.front().starts_with(kUntrusted)) all.erase(all.begin());
  if (all.size() != 1) throw std::invalid_argument("the public key is not a minisign public key");
  const auto bytes = base64::decode(all.front());
  // 42 bytes are two algorithm bytes, the 8-byte key id and the 32-byte key, the spans copied
  // below.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    throw std::invalid_argument("the public key is not a minisign Ed25519 public key");
  PublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  char digits[3];
  // Walks the bytes from last to first, two uppercase hex digits each, so the id always prints as
  // 16 characters.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    out += digits;
  }
  return out;
}

std::string verify(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> data) {
  if (!ready()) throw std::runtime_error("the signature library could not be started");
  const auto all = lines(signature_text);
  if (all.size() != 4 || !all[0].starts_with(kUntrusted) || !all[2].starts_with(kTrusted))
    throw std::runtime_error("the update signature is not a minisign signature");
  const auto sig = base64::decode(all[1]);
  const auto global = base64::decode(all[3]);
  // The signature line decodes to 2 algorithm bytes, 8 key-id bytes and crypto_sign_BYTES (64) of
  // signature.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    throw std::runtime_error("the update signature is not a minisign signature");

  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
    throw std::runtime_error("the update signature uses an unknown algorithm");
  std::array<std::uint8_t, 8> id{};
  std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
  // Comparing the key id before any cryptography gives a clearer error than a failed check would.
  if (id != key.key_id)
    throw std::runtime_error("the update was signed with the key " + key_id_text(id) + ", not with the trusted key " +
                             key_id_text(key.key_id));

  const std::uint8_t* signature = sig->data() + 10;
  int bad;
  if (prehashed) {
    // An unkeyed BLAKE2b digest of crypto_generichash_BYTES_MAX (64) bytes is what the "ED" form
    // signs.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  // crypto_sign_verify_detached answers non-zero when the signature does not match.
  if (bad) throw std::runtime_error("the update signature does not match the package");

  // The global signature covers the data signature and the trusted comment.
  const auto comment = all[2].substr(kTrusted.size());
  // The global signature's message is the 64 data-signature bytes followed by the comment text
  // without its "trusted comment: " prefix.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()))
    throw std::runtime_error("the trusted comment of the update signature does not match its signature");
  return std::string(comment);
}

}  // namespace framework::updater::minisign
