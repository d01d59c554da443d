#pragma once
// The pages carried inside the executable: Brotli-compressed files under a
// perfect-hash index that the build generates from the folder of built pages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct AssetEntry {
  std::string_view key;  // path below the pages folder with a leading "/"
  const std::uint8_t* data;  // Brotli stream
  std::size_t size;
};

struct AssetDisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // in index order
  std::span<const AssetDisplacementPair> displacements;
  std::uint64_t seed;
  // "'sha256-<base64>'" of each script file, for a content-security policy.
  std::span<const std::string_view> global_script_digests;

  // The decompressed bytes of one key, or nothing when the key is absent or
  // its data does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::vector<std::string_view> paths() const;
};

struct AssetResponse {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// Answers one page request: strips one trailing "/", percent-decodes, then
// tries the name, name + ".html", name + "/index.html" and "index.html".
// The content type follows the requested path's extension and the bytes.
std::optional<AssetResponse> answer_request(const AssetTable& table, std::string_view request_path);

}  // namespace framework
