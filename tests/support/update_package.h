/*
 * Builds update packages for tests: gzip-compressed tar archives made with libarchive, and
 * minisign-format keys and signatures made with libsodium. MinisignKey makes one Ed25519 key pair
 * and a random 8-byte key id per object. public_key_text and sign lay these out as minisign's text
 * forms, and the *_setting and release_signature methods wrap whole texts in Base64 again.
 * TarEntry describes one archive member, and make_tar_gz writes a list of them into an in-memory
 * archive.
 */
#pragma once
// Update packages as a release would carry them: gzip-compressed tar
// archives made with libarchive, signed in minisign's format with a key
// pair made for the test.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/bridge/base64.h"

namespace test_support {

// Base64 of a string's raw bytes. It encodes both the binary key and signature lines and whole
// multi-line texts used as single-line settings.
inline std::string b64(const std::string& text) {
  return framework::base64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

class MinisignKey {
 public:
  MinisignKey() {
    // sodium_init must succeed before any other libsodium call. Each object then gets its own key
    // pair and random key id.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  // The two-line public-key text.
  std::string public_key_text() const {
    // The key line is the tag "Ed", the 8 id bytes and the 32-byte public key, 42 bytes before
    // Base64.
    std::string line = "Ed";
    line.append(id_.begin(), id_.end());
    line.append(public_.begin(), public_.end());
    char id[17];
    std::uint64_t n = 0;
    // The id bytes are read from last to first, as a little-endian number. For example, id bytes
    // 01 00 00 00 00 00 00 00 give n = 1, printed as 0000000000000001.
    for (int i = 7; i >= 0; --i) n = (n << 8) | id_[static_cast<std::size_t>(i)];
    // The 16 hex digits plus the terminating null fill the 17-byte buffer exactly.
    std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(n));
    return std::string("untrusted comment: minisign public key ") + id + "\n" + b64(line) + "\n";
  }
  // Wraps the two-line text in Base64 once more so it fits on a single line.
  std::string pubkey_setting() const { return b64(public_key_text()); }

  // The four-line signature text; `prehashed` gives the "ED" form.
  std::string sign(const std::string& data, bool prehashed = true,
                   const std::string& trusted_comment = "timestamp:1765792800\tfile:package.tar.gz") const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    // In the prehashed form the signed message is the 64-byte BLAKE2b digest of the data, tagged
    // "ED". Otherwise the data itself is signed, tagged "Ed".
    if (prehashed) {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                           secret_.data());
    }
    std::string line = prehashed ? "ED" : "Ed";
    line.append(id_.begin(), id_.end());
    line.append(sig.begin(), sig.end());
    // The global signature covers the data signature followed by the trusted comment, so altering
    // either one invalidates it.
    std::string global_input(sig.begin(), sig.end());
    global_input += trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_input.data()),
                         global_input.size(), secret_.data());
    // Four lines: the untrusted comment, the Base64 of tag, id and signature, the trusted comment,
    // and the Base64 of the global signature.
    return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
           trusted_comment + "\n" + framework::base64::encode(global) + "\n";
  }
  // As a release description carries it.
  std::string signature_setting(const std::string& data) const { return b64(sign(data)); }
  // A release's signature: the trusted comment binds the package to its
  // version and platform.
  std::string release_signature(const std::string& data, const std::string& version,
                                const std::string& platform) const {
    // Like signature_setting, but the trusted comment also carries tab-separated version and
    // platform fields after the file field.
    return b64(sign(data, true, "timestamp:1765792800\tfile:package.tar.gz\tversion:" + version + "\tplatform:" + platform));
  }

 private:
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<std::uint8_t, 8> id_{};
};

struct TarEntry {
  // kind picks the entry type. content is written as data only for File, and is the link target
  // for Symlink and Hardlink.
  enum Kind { File, Folder, Symlink, Hardlink, Fifo } kind = File;
  std::string path;
  std::string content;  // a file's bytes, a link's target
  int mode = 0644;
};

// The manifest that marks an application folder as the program's own.
inline std::string manifest_text(const std::string& version, const std::string& platform,
                                 const std::string& identifier = "quorvel") {
  // The values are inserted without JSON escaping, so they must contain no quotes or backslashes.
  return "{\"identifier\": \"" + identifier + "\", \"version\": \"" + version + "\", \"platform\": \"" + platform +
         "\"}\n";
}

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  // A pax-restricted tar through a gzip filter, whose write callback appends each block to out, so
  // the whole archive is held in memory.
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::string out;
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
        // Returning the full size tells libarchive that every byte was taken.
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    // A fixed modification time gives every entry the same mtime whatever the run.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is typed as a regular file with a link target and no size, so no data follows
      // its header.
      case TarEntry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    // A header that libarchive rejects throws with libarchive's own message.
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    // Empty files skip the data write, since a zero-size header needs none.
    if (e.kind == TarEntry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the tar end and the gzip trailer into out before it is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace test_support
